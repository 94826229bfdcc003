// refine_digest: prints a 64-bit digest of everything face refinement and the grid requests make,
// so that two builds can be compared bit for bit (bench/refine_identity.sh builds it against two
// source trees and compares the lines).
//
//   refine_digest FILE N...
//
// For every N given, lines of "<file> N=<n> <what> faces=<f> vertices=<v> <digest>":
//   nosmoothing   the "No smoothing" request through subdivide(): the result's faces and vertices;
//   l2road        the pipeline under the "Laplacian 2" options with the "No smoothing" factory;
//   refine0/3     the refinement stage alone under type 0 and 3: the refined mesh with its alternate
//                 positions, the coarse link (every refined edge origin, the feature chain vertices),
//                 the fixed vertices and the extension state, each read in a sorted order.
// Only the public interfaces of the core are used, so the same file builds against either tree.

#include "mesh/mesh_io.h"
#include "mesh/mesh_model.h"
#include "subdivision/algorithm.h"
#include "subdivision/edge_subdivider.h"
#include "subdivision/options.h"
#include "subdivision/pipeline.h"
#include "subdivision/subdivide.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

class Digest {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= p[i];
            hash_ *= 0x100000001b3ull;
        }
    }
    template <class T>
    void value(const T& v)
    {
        bytes(&v, sizeof v);
    }
    template <class T>
    void vector(const std::vector<T>& v)
    {
        value(v.size());
        if (!v.empty())
            bytes(v.data(), v.size() * sizeof(T));
    }
    std::uint64_t result() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

void hashMesh(Digest& d, const IndexedMesh& m)
{
    for (const Vec3i& f : m.faces)
        for (int c = 0; c < 3; ++c)
            d.value(std::int32_t(f[c]));
    for (const Vec3f& v : m.vertices)
        for (int c = 0; c < 3; ++c)
            d.value(float(v[c]));
}

template <class Set>
void hashSorted(Digest& d, const Set& set)
{
    std::vector<std::size_t> items(set.begin(), set.end());
    std::sort(items.begin(), items.end());
    d.vector(items);
}

void print(const char* file, int n, const char* what, const IndexedMesh& m, const Digest& d)
{
    std::printf("%s N=%d %s faces=%zu vertices=%zu %016llx\n", file, n, what, m.faces.size(), m.vertices.size(),
                (unsigned long long)d.result());
    std::fflush(stdout);
}

void setType(int type, int n)
{
    SubdivisionOptions& o = SubdivisionOptions::instance();
    o = SubdivisionOptions{};
    o.subdivisionType = type;
    o.edgeSubdivisionCount = n;
}

void refinementDigest(const char* file, const IndexedMesh& input, int type, int n)
{
    setType(type, n);
    SubdivisionPipeline pipeline(input, std::make_unique<SubdivisonAlgorithmFactory>());
    ExtendedMesh extended = pipeline.prepare();
    std::unordered_set<std::size_t> fixed;
    for (std::size_t v = 0; v < input.vertices.size(); ++v)
        fixed.insert(v);
    SubdivisionMesh refined;
    EdgeSubdivider subdivider(std::move(extended), fixed);
    ExtensionState state = subdivider.refineFaces(refined);

    Digest d;
    hashMesh(d, refined);
    d.vector(refined.alternatePositions);
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> origins;
    for (const auto& [u, leaving] : refined.coarseLink->refinedEdgeOrigins)
        for (const auto& [v, ab] : leaving)
            origins.emplace_back(u, v, ab.first, ab.second);
    std::sort(origins.begin(), origins.end());
    d.vector(origins);
    hashSorted(d, refined.coarseLink->featureChainVertices);
    hashMesh(d, refined.coarseLink->coarseMesh);
    d.value(refined.coarseLink->coarseMesh.features.curves.size());
    d.value(refined.coarseLink->coarseMesh.gluedHalfEdges.size());
    hashSorted(d, fixed);
    std::vector<std::pair<std::size_t, std::size_t>> merges(state.mergeTargets.begin(), state.mergeTargets.end());
    std::sort(merges.begin(), merges.end());
    d.vector(merges);
    hashSorted(d, state.extensionVertices);
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>> strips;
    for (const auto& [y, inner] : state.stripEdgeOrigins)
        for (const auto& [z, o] : inner)
            strips.emplace_back(y, z, o.a, o.b, std::size_t(o.aIsOrigin));
    std::sort(strips.begin(), strips.end());
    d.vector(strips);
    for (const VgsTransform& t : state.vgsTransforms) {
        d.value(t.seedFace);
        d.bytes(t.scale.data(), sizeof(float) * 9);
    }
    print(file, n, type == 0 ? "refine0" : "refine3", refined, d);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: refine_digest FILE N...\n");
        return 2;
    }
    MeshModel model;
    if (!import_mesh(argv[1], model)) {
        std::fprintf(stderr, "refine_digest: could not import %s\n", argv[1]);
        return 1;
    }
    const char* name = std::strrchr(argv[1], '/') ? std::strrchr(argv[1], '/') + 1 : argv[1];
    const IndexedMesh& input = model;
    for (int a = 2; a < argc; ++a) {
        const int n = std::stoi(argv[a]);
        setType(0, n);
        const SubdivisionRequestResult r = subdivide(input);
        if (!r.ok()) {
            std::printf("%s N=%d nosmoothing refused: %s\n", name, n, r.error.c_str());
            continue;
        }
        Digest d;
        hashMesh(d, *r.mesh);
        print(name, n, "nosmoothing", *r.mesh, d);
        try {
            setType(3, n);
            SubdivisionPipeline pipeline(input, std::make_unique<SubdivisonAlgorithmFactory>());
            pipeline.run();
            Digest l2;
            hashMesh(l2, pipeline.result());
            print(name, n, "l2road", pipeline.result(), l2);
            refinementDigest(name, input, 0, n);
            refinementDigest(name, input, 3, n);
        } catch (const std::exception& e) {
            std::printf("%s N=%d feature road failed: %s\n", name, n, e.what());
        }
    }
    return 0;
}
