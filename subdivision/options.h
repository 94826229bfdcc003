#pragma once

#include <array>
#include <cstdint>

// The values of SubdivisionOptions::subdivisionType.
enum class SubdivisionType : std::int32_t {
    NoSmoothing = 0,
    ModifiedButterfly = 1,
    Laplacian1 = 2,
    Laplacian2 = 3,
    Laplacian3 = 4,
};

// Names under which the subdivision types are listed, indexed by their value.
inline constexpr std::array<const char*, 5> subdivisionTypeNames = {
    "No smoothing", "Modified butterfly", "Laplacian 1", "Laplacian 2", "Laplacian 3",
};

const char* subdivisionTypeName(SubdivisionType type);

// The one settings record of the process. The subdivision panel edits it in place and the
// core reads it when a request runs. Angles are radians.
struct SubdivisionOptions {
    static SubdivisionOptions& instance();

    std::int32_t subdivisionType = static_cast<std::int32_t>(SubdivisionType::Laplacian2);
    std::int32_t edgeSubdivisionCount = 8;
    std::int32_t subdivisionCount = 3;
    bool keepSharpEdges = true;
    bool keepSharpFans = false;
    double edgeDihedralAngleUpper = 1.0471975511965976;
    double edgeDihedralAngleLower = 0.6981317007977318;
    // 35 degrees as a float, widened: the value the angle slider has always held.
    double sharpEdgePathConnectionAngle = 0.6108652353286743;
    double sharpFanAverageTotalAngle = 0.5;
    bool preventShrinking = true;
    double maxVgsTriangleInteriorAngle = 0.3490658503988659;
    double minVgsTotalDihedralAngles = 0.8726646259971648;
    double maxVgsBaseVectorDeviation = 0.3490658503988659;
    double desiredRadiusToHeightRatio = 2.0;
    bool keepSurfaceExtensions = false;
    bool useCholeskyLlt = false;
    bool keepVgsScaledDown = false;
};
