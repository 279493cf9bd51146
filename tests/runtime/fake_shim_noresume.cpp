// A library with the shim's launch and startup entries but no ResumeProcess.
extern "C" __attribute__((visibility("default"))) int CreateProcessForLaunch() { return 0; }
extern "C" __attribute__((visibility("default"))) int RegisterForRuntimeStartup() { return 0; }
