#pragma once

// Whether a mesh is one the subdivision core is built for: closed and manifold, every edge used by
// exactly two faces that traverse it in opposite directions, the faces at every vertex one fan of at
// least three, and no face repeating a corner. A vertex that no face uses is let through.

#include "mesh/types.h"

#include <cstddef>
#include <string>

enum class MeshDefect {
    None,
    VertexIndexOutOfRange,  // a face uses a vertex that does not exist
    RepeatedCorner,         // a face uses one vertex twice
    OpenEdge,               // an edge used by one face only
    NonManifoldEdge,        // an edge used by more than two faces
    InconsistentOrientation,  // two faces traverse an edge in the same direction
    PinchedVertex,            // the faces at a vertex form separate fans (two cones touching at their tips)
    FacesOnSameVertices,      // two faces on the same three vertices: a fan of only two faces
};

struct MeshCheck {
    MeshDefect defect = MeshDefect::None;
    std::size_t face = 0;    // the first face found with the defect (lowest index); 0 when none
    std::size_t vertex = 0;  // for a vertex defect, the lowest vertex that has it; 0 otherwise

    bool ok() const { return defect == MeshDefect::None; }
};

// The first defect found, in the order of the enumeration; a mesh without faces passes. For a vertex
// defect, face is the lowest face at that vertex.
MeshCheck checkClosedManifold(const IndexedMesh& mesh);
bool isClosedManifold(const IndexedMesh& mesh);
bool isVertexDefect(MeshDefect defect);
// A short sentence naming the defect, for messages to the user.
const char* describeMeshDefect(MeshDefect defect);
// The sentence and where the defect was first found: "... First found at face 3." or, for a vertex
// defect, "... First found at vertex 0."
std::string describeMeshCheck(const MeshCheck& check);
