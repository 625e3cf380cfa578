namespace tavrel::platform {
// Keeps the library non-empty on every platform.
int platformLayerVersion() { return 1; }
}  // namespace tavrel::platform
