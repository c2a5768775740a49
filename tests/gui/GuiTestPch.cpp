// The translation unit that the window tests' precompiled header is made with.
