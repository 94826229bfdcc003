#pragma once

// Turns the refined working mesh back into an ordinary closed mesh once the smoothing is done: the
// vertices only the extension strips used are dropped, every split copy of a feature vertex and
// every pair of points the two sides of a feature edge made for one spot are merged, and the faces
// lying wholly on the remaining vertices are kept, renumbered.

#include "mesh/types.h"

class SubdivisionMesh;
struct ExtensionState;

class ExtensionStripper {
public:
    explicit ExtensionStripper(const SubdivisionMesh& mesh);

    // The stripped mesh; neither the working mesh nor the state is changed. A merged group sits at
    // the position of its lowest-index member, and groups appear in the order of that member, so
    // the input vertices come first, in their order. Faces whose corners merge are kept as they are.
    IndexedMesh stripExtensions(const ExtensionState& state) const;

private:
    const SubdivisionMesh& mesh;
};
