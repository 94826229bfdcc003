#pragma once

// The file-format code writes its diagnostics through Boost.Log's process-wide trivial
// severity logger: open, size and syntax failures at error, repair notes and warnings at info.
#include <boost/log/trivial.hpp>

#define MESH_LOG_INFO BOOST_LOG_TRIVIAL(info)
#define MESH_LOG_ERROR BOOST_LOG_TRIVIAL(error)
