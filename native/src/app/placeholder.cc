// The application library; filled by the shell code.
