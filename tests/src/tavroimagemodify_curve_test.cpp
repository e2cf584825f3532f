// The curve and levels operations.
