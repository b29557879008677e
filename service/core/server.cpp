#include "core/server.h"
namespace Startup {
int main(int, char*[]) { return 0; }
}
