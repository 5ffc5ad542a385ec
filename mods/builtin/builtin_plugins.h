#pragma once
// The built-in plugins register themselves before main (static
// constructors). A program that wants them calls this once, which keeps
// their unit in the link; it answers how many built-ins there are.
int mod_builtin_plugins_linked();
