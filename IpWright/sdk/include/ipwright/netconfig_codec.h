// The configuration protocol's texts are part of this library's interface; their one
// definition lives with the other wire codecs.
#pragma once

#include "pavex/protocol/netconfig_codec.h"
