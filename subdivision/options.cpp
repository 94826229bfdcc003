/*
 * Looks up type names, giving an empty string for values outside the table, negative ones
 * included, and creates the shared settings on first use.
 */
#include "subdivision/options.h"

#include <memory>

const char* subdivisionTypeName(SubdivisionType type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < subdivisionTypeNames.size() ? subdivisionTypeNames[index] : "";
}

SubdivisionOptions& SubdivisionOptions::instance()
{
    static const std::unique_ptr<SubdivisionOptions> options = std::make_unique<SubdivisionOptions>();
    return *options;
}
