#pragma once

#include "Platform/Dispatch/DispatchQueue.h"
