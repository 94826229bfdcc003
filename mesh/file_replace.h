#pragma once

// The one way the writers put a file on disk: the text goes to a temporary file beside the target,
// which replaces the target only after every write, the flush to disk and the close succeeded.
// On any failure the temporary file is removed and the target is left exactly as it was, so a
// full disk or a failing device never costs the user the file that was there before.

#include "mesh/text_block_writer.h"

#include <functional>
#include <string>
#include <string_view>

// Writes what `fill` puts into the writer to `path`. Failures are logged at error as
// "<writer>: Couldn't open <path> for writing" (no temporary file could be made, or the path names
// a folder or a pipe) or "<writer>: Couldn't write <path>" (a write, the flush, the close or the
// rename failed). A path that names a character device cannot be replaced and is written directly.
bool write_file_replacing(const std::string& path, std::string_view writer,
                          const std::function<void(TextBlockWriter&)>& fill);
