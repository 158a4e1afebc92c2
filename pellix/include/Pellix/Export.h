#pragma once

// libpellix is built with hidden visibility: it exports what carries PELLIX_API, the public API. Classes
// carry it whole, so that the type information of what passes between the library, back ends and hosts
// (an exception caught there, a setting cast there) is one in the process.
#define PELLIX_API __attribute__((visibility("default")))
