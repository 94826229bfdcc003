#include "subdivision/vgs_scaler.h"

#include "subdivision/subdivision_mesh.h"

#include <unordered_set>
#include <utility>

VgsScaler::VgsScaler(SubdivisionMesh* mesh, std::vector<VgsTransform> transforms)
    : mesh(mesh), adjacency(&mesh->adjacency()), transforms(std::move(transforms))
{
}

void VgsScaler::assignTransforms()
{
    for (const VgsTransform& transform : transforms) {
        // A seed outside the mesh has no region.
        if (transform.seedFace < mesh->faces.size())
            fillRegion(firstHalfEdge(transform.seedFace), transform.scale);
    }
}

void VgsScaler::fillRegion(const HalfEdge& seed, const Matrix3f& m)
{
    std::unordered_set<std::size_t> visited{seed.tailVertex(*mesh)};
    std::vector<HalfEdge> work{seed};
    while (!work.empty()) {
        const HalfEdge h = work.back();
        work.pop_back();
        mesh->vertexTransforms.try_emplace(h.tailVertex(*mesh), m);
        // Both directions round the tail vertex, each up to a border, so an open fan is covered whole.
        adjacency->forEachAroundTail(h, [&](const HalfEdge& g) {
            const HalfEdge fromHead = adjacency->next(g);
            if (visited.insert(fromHead.tailVertex(*mesh)).second)
                work.push_back(fromHead);
            return true;
        });
    }
}
