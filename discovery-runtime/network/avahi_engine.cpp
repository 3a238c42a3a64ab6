#include "discovery-runtime/network/engine.h"
namespace cfnet {
std::unique_ptr<Engine> MakeAvahiEngine() { return nullptr; }
}
