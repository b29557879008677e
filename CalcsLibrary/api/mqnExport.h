#pragma once
// Marks one of the library's exported C functions; everything else stays hidden.
#define MQN_EXPORT extern "C" __attribute__((visibility("default")))
