// The shared precompiled headers' own target compiles them and nothing else (cmake/TavikPrecompiled.cmake).
