// Direct volatile window accessors (to be written).
