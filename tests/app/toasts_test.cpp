/*
 * Checks toasts at two levels: as plain objects whose phase and opacity follow a hand-moved clock,
 * and as windows that ImGui lays out without a renderer. The window tests put toasts into the
 * shared pendingToasts list, set the clock, run frames through renderToasts, and then turn the
 * vertices of a window's draw list back into text, colours and positions to compare. Toasts take
 * their creation time from the clock, so the clock must be set before a toast is made and moved on
 * afterwards. Both the tick source and pendingToasts are global state, which the helpers put back
 * or clear around each test.
 */
#include "app/fonts.h"
#include "app/toasts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Replaces the tick counter while it lives; tests move the time by hand.
class ManualClock {
public:
    ManualClock() : previous_(tickSource())
    {
        now_ = 0;
        // The lambda captures nothing and can still read the time because now_ is static. All
        // clocks therefore share one time, and making a new one sets it back to 0.
        tickSource() = [] { return now_; };
    }
    // Puts back the source found at construction, so clocks that overlap must end in the reverse
    // order of their making.
    ~ManualClock() { tickSource() = previous_; }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void set(std::uint64_t milliseconds) { now_ = milliseconds; }

private:
    static inline std::uint64_t now_ = 0;
    TickSource previous_;
};

// GoogleTest accepts only letters, digits and underscores in parameter names, so spaces become
// underscores: "half faded in" gives half_faded_in. Names must stay unique after that change, and
// other punctuation in a case name would be rejected.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    return name;
}

struct PhaseCase {
    std::string name;
    std::int32_t dismissTime;
    std::uint64_t elapsed;
    ToastPhase phase;
    float opacity;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of its fields.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class ToastPhases : public testing::TestWithParam<PhaseCase> {};

TEST_P(ToastPhases, FollowTheElapsedTime)
{
    const PhaseCase& c = GetParam();
    ManualClock clock;
    // A start other than zero shows that the phase depends on the time since creation and not on
    // the absolute tick count.
    const std::uint64_t made = 123456;
    clock.set(made);
    const Toast toast(ToastType::Info, c.dismissTime, "notice");
    clock.set(made + c.elapsed);
    EXPECT_EQ(toast.phase(), c.phase);
    EXPECT_NEAR(toast.opacity(), c.opacity, 1e-6f);
}

constexpr std::int32_t d = 3000;

// The cases sit on both sides of each limit, and a limit belongs to the earlier phase. With d =
// 3000, fading in lasts through 150, full display through 3150 and fading out through 3300, so
// 3301 is the first expired millisecond. At 3225 the fade out has run 75 of its 150 ms, which
// gives 0.5. Expired toasts report opacity 1, not 0. A dismiss time of -1000 puts the last limit
// at -700, so that toast has expired at age 0.
INSTANTIATE_TEST_SUITE_P(
    Toast, ToastPhases,
    testing::Values(PhaseCase{"made", d, 0, ToastPhase::FadeIn, 0.0f},
                    PhaseCase{"half faded in", d, 75, ToastPhase::FadeIn, 0.5f},
                    PhaseCase{"fade in ends", d, 150, ToastPhase::FadeIn, 1.0f},
                    PhaseCase{"fully shown", d, 151, ToastPhase::Visible, 1.0f},
                    PhaseCase{"last fully shown", d, d + 150, ToastPhase::Visible, 1.0f},
                    PhaseCase{"fading out", d, d + 151, ToastPhase::FadeOut, 1.0f - 1.0f / 150},
                    PhaseCase{"half faded out", d, d + 225, ToastPhase::FadeOut, 0.5f},
                    PhaseCase{"faded out", d, d + 300, ToastPhase::FadeOut, 0.0f},
                    PhaseCase{"expired", d, d + 301, ToastPhase::Expired, 1.0f},
                    // Dismiss times at the ends of their range must not overflow the limits.
                    PhaseCase{"longest dismiss time", INT_MAX, 1000000, ToastPhase::Visible, 1.0f},
                    PhaseCase{"negative dismiss time", -1000, 0, ToastPhase::Expired, 1.0f},
                    PhaseCase{"most negative dismiss time", INT_MIN, 0, ToastPhase::Expired, 1.0f}),
    caseName<PhaseCase>);

TEST(Toast, IsMadeWithItsTypeTimesAndFormattedContent)
{
    ManualClock clock;
    clock.set(777);
    const Toast toast(ToastType::Warning, 2500, "%d of %s", 3, "four");
    EXPECT_EQ(toast.type, ToastType::Warning);
    EXPECT_EQ(toast.dismissTime, 2500);
    EXPECT_EQ(toast.creationTime, 777u);
    EXPECT_STREQ(toast.content, "3 of four");
    EXPECT_EQ(toast.title[0], '\0');
    // The buffers start as zero bytes, not only zero-terminated.
    for (char ch : toast.title)
        ASSERT_EQ(ch, '\0');
}

TEST(Toast, WithoutFormatHasNoContent)
{
    const Toast toast(ToastType::Error, 3000, nullptr);
    for (char ch : toast.content)
        ASSERT_EQ(ch, '\0');
}

TEST(Toast, LongContentIsCutAtTheBufferSize)
{
    // The text must be longer than the buffer for the cut to happen; the last byte is kept for the
    // terminator.
    const std::string text(5000, 'x');
    const Toast toast(ToastType::Info, 3000, "%s", text.c_str());
    EXPECT_EQ(std::strlen(toast.content), Toast::textCapacity - 1u);
    EXPECT_EQ(toast.content[Toast::textCapacity - 1], '\0');
}

// A user-interface context without a window: the atlas is built from the embedded fonts and
// frames are run without a renderer back end. The separator and the window background get
// colours of their own so that the draw lists can be read back.
class ToastFrames : public testing::Test {
protected:
    // The clock member is already in place when this body runs, so toasts made by a test start at
    // time 0 unless the test moves it.
    ToastFrames()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings, so one run cannot
        // affect the layout of the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(viewportWidth, viewportHeight);
        io.DeltaTime = 1.0f / 60.0f;
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_Separator] = ImVec4(0.25f, 0.5f, 0.75f, 1.0f);
        style.Colors[ImGuiCol_WindowBg] = ImVec4(0.094f, 0.098f, 0.102f, 1.0f);
        addEmbeddedFonts(*io.Fonts);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels builds the atlas, which NewFrame needs when no renderer back end
        // does it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        pendingToasts.clear();
    }
    ~ToastFrames() override
    {
        pendingToasts.clear();
        ImGui::DestroyContext();
    }

    // Runs one whole ImGui frame at whatever time the clock shows. The windows' draw lists stay
    // readable until the next frame begins, so checks come after this call.
    static void frame()
    {
        ImGui::NewFrame();
        renderToasts();
        ImGui::Render();
    }
    // A new auto-resized window measures its content in its first frames.
    static void settledFrames()
    {
        for (int i = 0; i < 3; ++i)
            frame();
    }

    // Throws instead of returning null, so a missing window fails the test with its name rather
    // than crashing it.
    static const ImGuiWindow& window(const char* name)
    {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (w == nullptr)
            throw std::runtime_error(std::string("no window ") + name);
        return *w;
    }
    // ImGui keeps a window's record after the window is no longer submitted, so finding it is not
    // enough; Active tells whether the last frame really used it.
    static bool drawnLastFrame(const char* name)
    {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }
    static ImVec2 bottomRight(const ImGuiWindow& w) { return {w.Pos.x + w.Size.x, w.Pos.y + w.Size.y}; }

    static constexpr float viewportWidth = 1280.0f;
    static constexpr float viewportHeight = 720.0f;
    ManualClock clock;
};

// Encodes one code point of up to 0xFFFF in one, two or three bytes. For example 0xF058 gives 0xE0
// | 0xF = EF, then 0x80 | 0x01 = 81, then 0x80 | 0x18 = 98, the same bytes as successIcon.
std::string utf8(unsigned codepoint)
{
    std::string out;
    if (codepoint < 0x80) {
        out += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        out += static_cast<char>(0xC0 | (codepoint >> 6));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codepoint >> 12));
        out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

// Tells whether the four vertices from k on are a glyph, with corners in the order top left, top
// right, bottom right, bottom left. Exact comparison of floats works because ImGui copies the
// glyph's texture coordinates into the vertices unchanged. Returns null when no glyph fits or
// fewer than four vertices remain.
const ImFontGlyph* glyphQuadAt(const ImFont& font, const ImVector<ImDrawVert>& v, int k)
{
    if (k + 3 >= v.Size)
        return nullptr;
    for (const ImFontGlyph& g : font.Glyphs)
        if (v[k].uv.x == g.U0 && v[k].uv.y == g.V0 && v[k + 1].uv.x == g.U1 &&
            v[k + 1].uv.y == g.V0 && v[k + 2].uv.x == g.U1 && v[k + 2].uv.y == g.V1 &&
            v[k + 3].uv.x == g.U0 && v[k + 3].uv.y == g.V1)
            return &g;
    return nullptr;
}

// What a window drew, read back from its draw list: glyph quads (told by their texture
// corners) as text, a gap in the pen's advance as a space, a lower line as a line end, and a
// separator (told by its colour) as "---" on a line of its own.
struct Drawn {
    std::string text;
    std::vector<ImU32> glyphColours;
    float firstLineTop = 0.0f;
    float separatorMiddle = 0.0f;  // mean height of the separator's vertices
};

// Walks the vertices once, taking four at a time for a glyph and one at a time for anything else,
// such as the background. Only the first font is searched, which is enough because the icons are
// merged into it.
Drawn drawnBy(const ImGuiWindow& window)
{
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    const ImU32 separator = ImGui::GetColorU32(ImGuiCol_Separator);
    const ImVector<ImDrawVert>& v = window.DrawList->VtxBuffer;
    Drawn drawn;
    float penX = 0.0f, penY = 0.0f;
    bool inSeparator = false, newLine = false;
    float separatorSum = 0.0f;
    int separatorCount = 0;
    for (int k = 0; k < v.Size;) {
        // Colour is tested before glyphs. The first vertex of a run writes the "---" and the
        // others only add to the mean height. Setting newLine makes the next glyph start a line of
        // its own.
        if (v[k].col == separator) {
            if (!inSeparator)
                drawn.text += "\n---";
            separatorSum += v[k].pos.y;
            ++separatorCount;
            inSeparator = newLine = true;
            ++k;
            continue;
        }
        inSeparator = false;
        const ImFontGlyph* g = glyphQuadAt(font, v, k);
        if (g == nullptr) {
            ++k;
            continue;
        }
        // Taking off the glyph's own offset gives the pen position, which is comparable between
        // letters of different shapes. A space draws no quad, so it shows only as a pen further
        // right than the last advance; several spaces in a row read back as one.
        const float x = v[k].pos.x - g->X0, y = v[k].pos.y - g->Y0;
        if (drawn.glyphColours.empty())
            drawn.firstLineTop = y;
        else {
            if (newLine || y > penY + 1.0f)
                drawn.text += '\n';
            else if (x > penX + 1.0f)
                drawn.text += ' ';
        }
        drawn.text += utf8(g->Codepoint);
        drawn.glyphColours.push_back(v[k].col);
        penX = x + g->AdvanceX;
        penY = y;
        newLine = false;
        k += 4;
    }
    if (separatorCount > 0)
        drawn.separatorMiddle = separatorSum / separatorCount;
    return drawn;
}

// The lookup without fallback matters: the ordinary one would return a substitute glyph for a
// missing icon and the check would always pass.
TEST_F(ToastFrames, AtlasHoldsTheTextFontWithTheToastIconsMerged)
{
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas.Fonts.Size, 1);
    const ImFont* font = atlas.Fonts[0];
    EXPECT_EQ(font->FontSize, 17.0f);
    EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
    for (ImWchar icon : {0xF058, 0xF071, 0xF057, 0xF05A})
        EXPECT_NE(font->FindGlyphNoFallback(icon), nullptr) << std::hex << icon;
}

// The shown text is in the form that drawnBy writes: parts of a line joined by a space, and the
// separator as "---" between line ends.
struct LayoutCase {
    std::string name;
    ToastType type;
    std::string title;
    std::string content;
    std::string shown;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ToastLayout : public ToastFrames, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ToastLayout, ShowsIconTitleSeparatorAndContentAsTheyApply)
{
    const LayoutCase& c = GetParam();
    // The content goes through "%s" so that percent signs in a case reach the toast as they are;
    // the case with "%d %s" then tests the drawing and not the constructor.
    Toast toast(c.type, 3000, "%s", c.content.c_str());
    // At most size - 1 bytes are copied. The title buffer starts as zeros, so its last byte still
    // ends the string.
    std::strncpy(toast.title, c.title.c_str(), sizeof toast.title - 1);
    pendingToasts.push_back(toast);
    // The toast was made at 0, so at 1000 it is past the fade in and well before the fade out at
    // 3150.
    clock.set(1000);
    settledFrames();
    EXPECT_EQ(drawnBy(window("##TOAST0")).text, c.shown);
}

// UTF-8 for the code points 0xF058, 0xF071, 0xF057 and 0xF05A, in that order.
const std::string successIcon = "\xEF\x81\x98", warningIcon = "\xEF\x81\xB1",
                  errorIcon = "\xEF\x81\x97", infoIcon = "\xEF\x81\x9A";

// An empty title is replaced by the type's name, even without content, except for None and unknown
// values, which get neither icon nor default title. The separator appears only when there is both
// a title line and content.
INSTANTIATE_TEST_SUITE_P(
    Toast, ToastLayout,
    testing::Values(
        LayoutCase{"error without title", ToastType::Error, "", "Failed to import file.",
                   errorIcon + " Error\n---\nFailed to import file."},
        LayoutCase{"success without title", ToastType::Success, "", "Exported file was saved.",
                   successIcon + " Success\n---\nExported file was saved."},
        LayoutCase{"warning without title", ToastType::Warning, "", "Careful",
                   warningIcon + " Warning\n---\nCareful"},
        LayoutCase{"own title replaces the default", ToastType::Info, "Heads up", "body",
                   infoIcon + " Heads up\n---\nbody"},
        LayoutCase{"title without content has no separator", ToastType::Success, "Done", "",
                   successIcon + " Done"},
        LayoutCase{"icon alone when there is nothing else", ToastType::Warning, "", "",
                   warningIcon + " Warning"},
        LayoutCase{"none shows only its content", ToastType::None, "", "Just text", "Just text"},
        LayoutCase{"none with a title", ToastType::None, "Title", "body", "Title\n---\nbody"},
        LayoutCase{"unknown type shows like none", static_cast<ToastType>(9), "", "Just text",
                   "Just text"},
        LayoutCase{"percent signs are shown as they are", ToastType::Info, "50% off",
                   "100% done %d %s", infoIcon + " 50% off\n---\n100% done %d %s"}),
    caseName<LayoutCase>);

TEST_F(ToastFrames, IconAndBackgroundFadeWhileTextKeepsItsColour)
{
    pendingToasts.emplace_back(ToastType::Error, 3000, "x");
    clock.set(75);  // half faded in
    settledFrames();
    const ImGuiWindow& w = window("##TOAST0");
    const Drawn drawn = drawnBy(w);
    ASSERT_EQ(drawn.text, errorIcon + " Error\n---\nx");
    // The first glyph is the icon. Its alpha at 75 of 150 ms is 0.5 * 255 = 127.5, rounded to 128.
    EXPECT_EQ(drawn.glyphColours.front(), IM_COL32(255, 0, 0, 128));
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    for (std::size_t i = 1; i < drawn.glyphColours.size(); ++i)
        EXPECT_EQ(drawn.glyphColours[i], text);

    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);
    // The expected background keeps its colour bits and has only its alpha replaced by 128.
    const ImU32 faded = (background & ~IM_COL32_A_MASK) | (128u << IM_COL32_A_SHIFT);
    const ImVector<ImDrawVert>& v = w.DrawList->VtxBuffer;
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [&](const ImDrawVert& p) { return p.col == faded; }));
}

TEST_F(ToastFrames, SeparatorSitsFivePixelsBelowTheTitleLine)
{
    pendingToasts.emplace_back(ToastType::Error, 3000, "content");
    clock.set(1000);
    settledFrames();
    const Drawn drawn = drawnBy(window("##TOAST0"));
    ASSERT_EQ(drawn.text, errorIcon + " Error\n---\ncontent");
    // The line is drawn half a pixel into the row that the separator starts at.
    const float lineAdvance = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    // With the 17 pixel font and ImGui's default vertical spacing of 4, the separator is expected
    // 17 + 4 + 5 = 26 pixels below the top of the title line.
    EXPECT_NEAR(drawn.separatorMiddle - 0.5f - drawn.firstLineTop, lineAdvance + 5.0f, 1.0f);
}

TEST_F(ToastFrames, ExpiredToastsGoWhileTheNextIsDrawnInTheCorner)
{
    clock.set(1000);
    pendingToasts.emplace_back(ToastType::Info, 500, "first");
    pendingToasts.emplace_back(ToastType::Info, 500, "second");
    clock.set(1500);
    pendingToasts.emplace_back(ToastType::Success, 3000, "the third and longest toast");
    settledFrames();
    ASSERT_TRUE(drawnLastFrame("##TOAST2"));

    // Made at 1000 with 500 ms to show, the first two end their fade out at 1800, so 1801 is the
    // first expired tick. The third, made at 1500, is then 301 ms old and fully shown. Removing
    // two neighbours in one frame would reveal a loop that skips the entry after an erased one.
    clock.set(1000 + 500 + 301);  // the first two expire in the same frame
    frame();
    ASSERT_EQ(pendingToasts.size(), 1u);
    EXPECT_STREQ(pendingToasts[0].content, "the third and longest toast");
    // Window names follow the position in the list, so the surviving toast moves from ##TOAST2 to
    // ##TOAST0.
    EXPECT_TRUE(drawnLastFrame("##TOAST0"));
    EXPECT_FALSE(drawnLastFrame("##TOAST1"));
    EXPECT_FALSE(drawnLastFrame("##TOAST2"));
    // The window keeps the older toast's size for a frame, so its text may still be cut short.
    EXPECT_EQ(drawnBy(window("##TOAST0")).text.rfind(successIcon, 0), 0u);

    settledFrames();
    const ImGuiWindow& w = window("##TOAST0");
    EXPECT_EQ(drawnBy(w).text, successIcon + " Success\n---\nthe third and longest toast");
    EXPECT_NEAR(bottomRight(w).x, viewportWidth - 20, 1.0f);
    EXPECT_NEAR(bottomRight(w).y, viewportHeight - 20, 1.0f);
    // Passes only if every bit of the mask is set, while letting the window have other flags as
    // well.
    EXPECT_EQ(w.Flags & 799339, 799339);
}

TEST_F(ToastFrames, StackUpwardsOldestLowest)
{
    pendingToasts.emplace_back(ToastType::Info, 3000, "older");
    pendingToasts.emplace_back(ToastType::None, 3000, "newer");
    clock.set(1000);
    settledFrames();
    const ImGuiWindow& lower = window("##TOAST0");
    const ImGuiWindow& upper = window("##TOAST1");
    EXPECT_EQ(drawnBy(lower).text, infoIcon + " Info\n---\nolder");
    EXPECT_EQ(drawnBy(upper).text, "newer");
    EXPECT_NEAR(bottomRight(lower).x, viewportWidth - 20, 1.0f);
    EXPECT_NEAR(bottomRight(lower).y, viewportHeight - 20, 1.0f);
    EXPECT_NEAR(bottomRight(upper).x, viewportWidth - 20, 1.0f);
    // The newer toast ends 10 pixels above the top of the older one, so its place depends on the
    // height of the window below.
    EXPECT_NEAR(bottomRight(upper).y, lower.Pos.y - 10, 1.0f);
}

// The 400 characters are far too wide for a third of 1280, about 427 pixels. Lines break between
// words and so may end short of the limit, which is why the lower bound allows 60 pixels less.
// Three line ends mean at least four lines.
TEST_F(ToastFrames, LongContentWrapsAtAThirdOfTheViewport)
{
    std::string words;
    for (int i = 0; i < 80; ++i)
        words += "word ";
    pendingToasts.emplace_back(ToastType::None, 3000, "%s", words.c_str());
    clock.set(1000);
    settledFrames();
    const ImGuiWindow& w = window("##TOAST0");
    const float padding = ImGui::GetStyle().WindowPadding.x;
    EXPECT_LE(w.Size.x, viewportWidth / 3 + padding + 1);
    EXPECT_GT(w.Size.x, viewportWidth / 3 - 60);
    const std::string text = drawnBy(w).text;
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

}
