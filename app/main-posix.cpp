#include "app/run.h"

// Arguments and environment are not read: the tool has no options.
int main(int, char**, char**) { return app::RunTool(app::PlatformStartUp()); }
