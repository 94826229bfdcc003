#include "subdivision/surface_extensions.h"

SurfaceExtensionBuilder::SurfaceExtensionBuilder(SubdivisionMesh& mesh, double spacing,
                                                 const std::vector<VertexPair>& sharpEdges, VgsResult vgs)
    : mesh(mesh),
      meshData(mesh.meshData()),
      adjacency(mesh.adjacency()),
      vertexFaces(mesh.vertexFaces()),
      spacing(spacing),
      vgsTransforms(std::move(vgs.transforms)),
      vgsBoundary(std::move(vgs.boundary))
{
    (void)sharpEdges;
}

ExtendedMesh SurfaceExtensionBuilder::build()
{
    faces = meshData.faces;
    vertices = meshData.vertices;
    splitVertices();
    stitchStrips();
    ExtendedMesh result;
    result.mesh.faces = std::move(faces);
    result.mesh.vertices = std::move(vertices);
    result.vgsTransforms = std::move(vgsTransforms);
    return result;
}

void SurfaceExtensionBuilder::splitVertices() {}

void SurfaceExtensionBuilder::stitchStrips() {}
