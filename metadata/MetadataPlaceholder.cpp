// Intentionally empty until the EXIF readers land.
