#pragma once

// Every module is built with hidden visibility; what the platform offers other modules is marked.
#define RYVO_API __attribute__((visibility("default")))
