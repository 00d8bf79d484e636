// Keeps the support library non-empty whatever builders exist.
