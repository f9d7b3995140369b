"""Exceptions zelq raises to its callers."""

__all__ = ["Refused"]


class Refused(Exception):
    """A prompt was refused before it reached the model.

    ``stage`` names the stage that refused ("InputHeuristic", "InputNeural"); the
    refused text is never part of the exception.
    """

    def __init__(self, stage: str) -> None:
        super().__init__(f"the input was refused by the {stage} stage")
        self.stage = stage

    def __reduce__(self) -> tuple[type["Refused"], tuple[str]]:
        return (type(self), (self.stage,))
