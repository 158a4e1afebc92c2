#pragma once

// libkoros_simulation is built with hidden visibility: it exports what carries KOROS_SIMULATION_API.
#define KOROS_SIMULATION_API __attribute__((visibility("default")))
