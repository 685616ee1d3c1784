"""The sample app's settings."""

CONFIG = {
    'version': '1.0.0',
}
