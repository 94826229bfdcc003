/*
 * Each frame copies the store's settings into locals, lets ImGui edit the copies and writes them
 * back, so no setting is kept here.
 */
#include "app/appearance_ui.h"

#include "app/stores.h"

#include <imgui.h>

AppearanceUI::AppearanceUI(AppearanceStore* store)
    : store(store),
      viewModeNames{{static_cast<std::int32_t>(ViewMode::Default), "Default"},
                    {static_cast<std::int32_t>(ViewMode::Edges), "Edges"}}
{
}

void AppearanceUI::renderMenu()
{
    const std::int32_t mode = store->getViewMode();
    // Stays empty when the store's mode is not in viewModeNames.
    const char* preview = "";
    for (const auto& [number, label] : viewModeNames)
        if (number == mode)
            preview = label;
    if (ImGui::BeginCombo("View mode", preview)) {
        for (const auto& [number, label] : viewModeNames)
            if (ImGui::Selectable(label, number == mode))
                store->setViewMode(number);
        ImGui::EndCombo();
    }

    // Both checkbox values go back every frame, changed or not; the mode above is set only on a
    // pick.
    bool sharp = store->getShowSharpEdges();
    ImGui::Checkbox("Sharp edges", &sharp);
    store->setShowSharpEdges(sharp);

    bool vgs = store->getShowVgsBoundaryEdges();
    ImGui::Checkbox("VGS boundary edges", &vgs);
    store->setShowVgsBoundaryEdges(vgs);
}
