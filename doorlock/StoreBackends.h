#pragma once
// The database backends that the record store opens. Where the build links them into the program (the
// Windows build), they are registered under their names before the first connection, so that no backend
// library is looked for; elsewhere SOCI loads each by name when a connection string first asks for it.

// Registers the linked backends once; any thread, any number of times.
void RegisterLinkedStoreBackends();
