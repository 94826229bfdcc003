#pragma once

#include "app/clock.h"

#include <cstdint>
#include <vector>

enum class ToastType : std::int32_t { None = 0, Success = 1, Warning = 2, Error = 3, Info = 4 };

enum class ToastPhase { FadeIn = 0, Visible = 1, FadeOut = 2, Expired = 3 };

// A short notice in the bottom-right corner: it fades in, stays dismissTime ms, fades out.
struct Toast {
    static constexpr int textCapacity = 4096;

    // Formats the arguments into content like vsnprintf, cut to fit; a null format leaves it empty.
    Toast(ToastType type, std::int32_t dismissTime, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    ToastPhase phase(std::uint64_t now = tickMilliseconds()) const;
    float opacity(std::uint64_t now = tickMilliseconds()) const;

    ToastType type;
    char title[textCapacity];  // empty: the type's default title is shown
    char content[textCapacity];
    std::int32_t dismissTime;
    std::uint64_t creationTime;
};

// Oldest first. Producers append on the main thread; renderToasts draws and prunes.
extern std::vector<Toast> pendingToasts;

// Draws every pending toast as a window of the current user-interface frame and removes the
// expired ones.
void renderToasts();
