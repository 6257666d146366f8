/* The calling convention of everything that crosses the library boundary:
   the exports, the adapter and device tables and callbacks, the vendor
   driver's exports, the cross-adapter services and the driver tables.
   __stdcall on x86 (the callee pops its arguments), nothing on x64. */
#pragma once

#ifndef UMDMUX_APIENTRY
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define UMDMUX_APIENTRY __stdcall
#elif defined(__i386__)
#define UMDMUX_APIENTRY __attribute__((stdcall))
#else
#define UMDMUX_APIENTRY
#endif
#endif
