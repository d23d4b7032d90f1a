// Asio's TLS layer, compiled once for the server (the rest of Asio is in qv_boostnet).
#include <utility>

#include <boost/asio/ssl/impl/src.hpp>
