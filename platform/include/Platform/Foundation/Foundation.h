#pragma once

#include "Platform/Foundation/NSArray.h"
#include "Platform/Foundation/NSDictionary.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSNotification.h"
#include "Platform/Foundation/NSNotificationCenter.h"
#include "Platform/Foundation/NSNumber.h"
#include "Platform/Foundation/NSObject.h"
#include "Platform/Foundation/NSOperationQueue.h"
#include "Platform/Foundation/NSRef.h"
#include "Platform/Foundation/NSString.h"
