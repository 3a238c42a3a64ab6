// A stand-in for an extension library: a resource table and one exported
// function whose address the module tests look up.
#include "platform/resources.h"

namespace {

const plat::StringResource kStrings[] = {
    {1, u"Test module"},
    {50, u"TCP.Example(a,b):00000001"},
    {51, u""},
};

const unsigned char kKind[16] = {'Q', '7', 0, 1};

const plat::DataResource kData[] = {
    {"Q7INF", kKind, sizeof kKind},
};

}  // namespace

PLATFORM_RESOURCE_TABLE(kStrings, kData);

extern "C" PLATFORM_EXPORT int TestModuleAnswer() { return 42; }
