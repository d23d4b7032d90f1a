// The one translation unit that compiles Asio and Beast; everything else
// includes their headers only (separate compilation keeps builds quick).
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
