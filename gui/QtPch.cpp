// The translation unit that the Qt libraries' precompiled header is made with.
