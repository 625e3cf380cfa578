namespace tavrel::ui {
int uiLayerVersion() { return 1; }
}  // namespace tavrel::ui
