# The package re-exports every public name of its extension module, whose classes carry the names
# "quillmar.X": whatever the extension adds is the package's too, with no second list to keep. The
# integrations with agent frameworks are submodules imported on demand (quillmar.otel,
# quillmar.openai_agents), so importing quillmar never imports a framework.
from quillmar import _quillmar

__doc__ = _quillmar.__doc__
__version__: str = _quillmar.__version__
__all__ = sorted(name for name in vars(_quillmar) if not name.startswith("_")) + ["__version__"]
globals().update({name: getattr(_quillmar, name) for name in __all__})
