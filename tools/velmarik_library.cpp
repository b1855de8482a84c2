// The shared library's own translation unit. The library is the whole static API library
// (linked in whole) and what it needs; this file only gives the target a source of its own.
