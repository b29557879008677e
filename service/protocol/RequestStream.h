#pragma once
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>

// The input stream over one received packet that handlers read their bodies from.
using RequestStream = boost::iostreams::stream<boost::iostreams::basic_array_source<char>>;
