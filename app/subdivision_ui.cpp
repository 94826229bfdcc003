#include "app/subdivision_ui.h"

#include "app/stores.h"
#include "app/toasts.h"
#include "subdivision/options.h"
#include "subdivision/subdivide.h"

#include <imgui.h>

#include <exception>

namespace {

constexpr std::int32_t toastMilliseconds = 3000;

// What storing and showing a subdivided mesh takes per face, at its peak: the result, the store's
// model with its statistics, the overlays and the renderer's vertex data on both sides of OpenGL
// (193 bytes measured for a 1.5 M-face "No smoothing" result under Mesa's software renderer).
constexpr double storedBytesPerFace = 200;
constexpr float pi = 3.1415927f;
constexpr const char* angleFormat = "%.0f deg";

// A value typed by Ctrl+click is clamped too: the core is built for the slider ranges only.
constexpr ImGuiSliderFlags sliderFlags = ImGuiSliderFlags_AlwaysClamp;

std::int32_t typeValue(SubdivisionType type) { return static_cast<std::int32_t>(type); }

// The controls work on single-precision copies, stored back every frame they are drawn.
void sliderAngle(const char* label, double& radians, float maxDegrees)
{
    // The field takes on float precision once drawn: 0.1 comes back as about 0.10000000149.
    // SliderAngle shows degrees but reads and writes radians, so 360 stands for about 6.283.
    float value = float(radians);
    ImGui::SliderAngle(label, &value, 0.0f, maxDegrees, angleFormat, sliderFlags);
    radians = double(value);
}

void sliderFloat(const char* label, double& field, float max)
{
    float value = float(field);
    ImGui::SliderFloat(label, &value, 0.0f, max, "%.3f", sliderFlags);
    field = double(value);
}

}  // namespace

QuorvexUI::QuorvexUI(StoreRegistry* registry, SubdivisionOptions* options) : registry(registry), options(options)
{
    // This order is the order of the entries in the combo box.
    for (const SubdivisionType type : {SubdivisionType::Laplacian3, SubdivisionType::Laplacian2,
                                       SubdivisionType::Laplacian1, SubdivisionType::ModifiedButterfly,
                                       SubdivisionType::NoSmoothing})
        subdivisionTypeNames.emplace_back(typeValue(type), subdivisionTypeName(type));
}

void QuorvexUI::renderMenu()
{
    if (ImGui::BeginMenu("Options")) {
        renderOptions();
        ImGui::EndMenu();
    }

    MeshStore& meshStore = registry->meshStore;
    // Read once, because subdivide() can clear canSubdivide between the two checks. Reading the
    // flag again would then call EndDisabled without its BeginDisabled.
    const bool disabled = !meshStore.canSubdivide;
    if (disabled)
        ImGui::BeginDisabled();
    if (ImGui::MenuItem("Subdivide"))
        subdivide();
    if (disabled)
        ImGui::EndDisabled();
}

void QuorvexUI::renderOptions()
{
    const char* preview = "";
    for (const auto& [type, label] : subdivisionTypeNames)
        if (type == options->subdivisionType)
            preview = label;
    if (ImGui::BeginCombo("Subdivision type", preview)) {
        for (const auto& [type, label] : subdivisionTypeNames)
            if (ImGui::Selectable(label, type == options->subdivisionType))
                options->subdivisionType = type;
        ImGui::EndCombo();
    }

    // Read after the combo box, so a new choice changes the controls below in the same frame.
    const std::int32_t type = options->subdivisionType;
    // The two counts are separate fields with their own ranges, 1 to 4 and 2 to 16, so changing
    // the type keeps both values.
    if (type == typeValue(SubdivisionType::ModifiedButterfly))
        ImGui::SliderInt("Number of subdivisions", &options->subdivisionCount, 1, 4, "%d", sliderFlags);
    else
        ImGui::SliderInt("Edge subdivision count", &options->edgeSubdivisionCount, 2, 16, "%d", sliderFlags);

    // The groups below are shown for Laplacian 1 and 2; the other three types stop here.
    if (type != typeValue(SubdivisionType::Laplacian1) && type != typeValue(SubdivisionType::Laplacian2))
        return;
    renderFeatureRetention();
    renderShrinkPrevention();
    renderMiscellaneous();
}

void QuorvexUI::renderFeatureRetention()
{
    ImGui::Spacing();
    // A closed node pushes nothing, so TreePop must be reached only when it is open.
    if (!ImGui::TreeNode("Feature retention"))
        return;
    ImGui::Checkbox("Keep sharp edges", &options->keepSharpEdges);
    // Hiding the sliders does not reset them; their values return when the box is ticked again.
    if (options->keepSharpEdges) {
        sliderAngle("Edge dihedral angle lower", options->edgeDihedralAngleLower, 360.0f);
        sliderAngle("Edge dihedral angle upper", options->edgeDihedralAngleUpper, 360.0f);
        sliderAngle("Sharp edge path connection angle", options->sharpEdgePathConnectionAngle, 360.0f);
    }
    ImGui::Checkbox("Keep sharp fans", &options->keepSharpFans);
    // Shown in radians, from 0 to pi, unlike the degree sliders above.
    if (options->keepSharpFans)
        sliderFloat("Sharp fan average total angle", options->sharpFanAverageTotalAngle, pi);
    ImGui::TreePop();
}

void QuorvexUI::renderShrinkPrevention()
{
    ImGui::Spacing();
    if (!ImGui::TreeNode("Shrink prevention"))
        return;
    const bool laplacian2 = options->subdivisionType == typeValue(SubdivisionType::Laplacian2);
    if (laplacian2) {
        ImGui::Checkbox("Prevent shrinking", &options->preventShrinking);
    } else {
        // Laplacian 1 has no shrink prevention: an unchecked, greyed box.
        bool off = false;
        // The box is bound to a local variable, so the stored preventShrinking survives until
        // Laplacian 2 is chosen again.
        ImGui::BeginDisabled();
        ImGui::Checkbox("Prevent shrinking", &off);
        ImGui::EndDisabled();
    }
    // The type is tested as well, since preventShrinking may still be true from Laplacian 2 while
    // Laplacian 1 is selected.
    if (laplacian2 && options->preventShrinking) {
        sliderAngle("Max VGS triangle interior angle", options->maxVgsTriangleInteriorAngle, 360.0f);
        sliderAngle("Min VGS total dihedral angles", options->minVgsTotalDihedralAngles, 360.0f);
        sliderAngle("Max VGS base vector deviation", options->maxVgsBaseVectorDeviation, 180.0f);
        sliderFloat("Desired radius to height ratio", options->desiredRadiusToHeightRatio, 15.0f);
    }
    ImGui::TreePop();
}

void QuorvexUI::renderMiscellaneous()
{
    ImGui::Spacing();
    if (!ImGui::TreeNode("Miscellaneous"))
        return;
    ImGui::Checkbox("Keep surface extensions (mesh will not be manifold)", &options->keepSurfaceExtensions);
    if (options->keepSurfaceExtensions)
        ImGui::Checkbox("Keep VGSs scaled dow", &options->keepVgsScaledDown);
    ImGui::TreePop();
}

void QuorvexUI::subdivide()
{
    MeshStore& meshStore = registry->meshStore;
    SubdivisionRequestResult result;
    try {
        result = ::subdivide(
            meshStore.getMesh(), [this] { return availableMemoryBytesUnder(systemRoot); }, storedBytesPerFace);
    } catch (const std::exception& error) {
        result.mesh.reset();
        result.error = error.what();
    }
    if (!result.ok()) {
        const char* message = result.error.empty() ? "Subdivision failed." : result.error.c_str();
        pendingToasts.emplace_back(ToastType::Error, toastMilliseconds, "%s", message);
        return;
    }
    // A result that keeps its extension strips is not closed: no further subdividing.
    if (options->subdivisionType != typeValue(SubdivisionType::ModifiedButterfly) && options->keepSurfaceExtensions)
        meshStore.canSubdivide = false;
    meshStore.setMesh(*result.mesh);
}
