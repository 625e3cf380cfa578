namespace tavrel::depth_lift {
// Keeps the library non-empty until the plug-in itself is built.
int pluginVersion() { return 1; }
}  // namespace tavrel::depth_lift
