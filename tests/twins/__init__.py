"""Pure-Python equivalents of zelq's extension classes, written from the described
behaviour, for tests and fuzz targets that compare the two."""
