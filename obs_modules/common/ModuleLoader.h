#pragma once

// Loads every libobs module on libobs's module paths, each module once.
//
// libobs's own loader opens whatever it finds on every path. When two paths
// reach the same files (the program's folder is the working folder, so the
// relative default path and our absolute one name the same directory), it
// opens every module twice and each second registration is logged as
// "already exists! Duplicate library?". This loader skips a module file it has
// seen under another path and a module name that is already loaded, and of
// the paths that reach one file it uses the one whose data folder exists.

namespace quorvel::obs {

// Call after the module paths are added; returns how many modules were opened
// and initialised by this call.
int loadAllModulesOnce();

} // namespace quorvel::obs
