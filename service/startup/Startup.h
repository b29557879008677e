#pragma once
#include <boost/asio/io_context.hpp>

// The front end's one io context, run by the main thread.
extern boost::asio::io_context io_service;

// Loads the library, serves until the main loop has no more work, and logs the exit line.
void run();

namespace Startup {
int main(int argc, char* argv[]);
}
