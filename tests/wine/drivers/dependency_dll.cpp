// A small library that a fake driver imports as fake_dependency.dll. Each
// copy is built to say which place it was put in (the system directory,
// beside the program, the current directory), so that a case can tell which
// one the loader bound to the driver.
extern "C" __declspec(dllexport) const char* DependencyOrigin() { return UMDMUX_DEPENDENCY_ORIGIN; }

extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
