// Compiles the shared precompiled headers; see precompiled.cmake.
