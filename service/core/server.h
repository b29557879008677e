/*
 * Declares a main inside a namespace, distinct from the global one.
 */
#pragma once
namespace Startup {
int main(int argc, char* argv[]);
}
