"""A FastAPI chat endpoint behind zelq.

POST /chat {"message": "..."} screens the prompt through zelq.guard's input stages (on
a worker thread: the event loop keeps serving other requests) and streams a fake
model's answer back as server-sent events, redacted on the way by the streaming output
shield: an e-mail address or a key split across the model's chunks never reaches the
client, and the answer still arrives piece by piece. A refused prompt gets 400 with
the stage that refused it.

Run it:  python examples/fastapi_app.py  (or uvicorn fastapi_app:app --app-dir examples)
Try it:  curl -N -X POST localhost:8000/chat -H 'content-type: application/json' \\
              -d '{"message": "Who handles billing?"}'
"""

import asyncio
import json
import os
from typing import AsyncIterator

from fastapi import FastAPI
from fastapi.responses import JSONResponse, StreamingResponse
from pydantic import BaseModel

import zelq
import zelq.aio

app = FastAPI(title="zelq chat example")

# What the fake model says, a few characters at a time, as a real model streams tokens.
ANSWER = (
    "Billing questions go to our finance team. Write to jane.doe@example.com or call "
    "+44 20 7946 0958 during office hours. For the API, the service account key is "
    "AKIAZ7QW3RTY5UIO2PLM; rotate it after use. Invoices are sent on the first working "
    "day of each month, and a copy is kept in the customer portal for seven years. "
    "Payments by card are charged on the invoice date; bank transfers take two to three days "
    "to arrive, and we send a receipt as soon as the money is in. If a charge looks wrong, "
    "reply to the invoice e-mail within thirty days and we will look into it. Refunds go back "
    "to the card or account that paid. Annual plans can be cancelled at any time; the unused "
    "months are refunded pro rata. Anything else? Just ask, and I will do my best to help."
)
CHUNK = 7
DELAY = float(os.environ.get("FAKE_MODEL_DELAY", "0.002"))


class ChatRequest(BaseModel):
    message: str


async def fake_model(prompt: str) -> AsyncIterator[str]:
    for i in range(0, len(ANSWER), CHUNK):
        await asyncio.sleep(DELAY)
        yield ANSWER[i:i + CHUNK]


def refusal_stage(screened: str) -> str:
    """The stage whose refusal text `screened` is, or "" when it is a prompt."""
    guard = zelq.guard
    if guard.input_guard is not None and screened == guard.input_guard.refusal_message:
        return "InputHeuristic"
    if guard.intent_sieve is not None and screened == "[BLOCKED_BY_AI] Request unsafe.":
        return "InputNeural"
    return ""


@app.get("/healthz")
async def healthz() -> dict:
    return {"ok": True}


@app.post("/chat")
async def chat(request: ChatRequest):
    prompt = await zelq.aio.process_input(request.message)
    stage = refusal_stage(prompt)
    if stage:
        return JSONResponse({"error": "refused", "stage": stage, "message": prompt}, status_code=400)

    async def events() -> AsyncIterator[str]:
        async for piece in zelq.aio.stream_output(fake_model(prompt)):
            yield f"data: {json.dumps({'text': piece})}\n\n"
        yield "event: done\ndata: {}\n\n"

    return StreamingResponse(events(), media_type="text/event-stream")


if __name__ == "__main__":
    import uvicorn

    uvicorn.run(app, host="127.0.0.1", port=int(os.environ.get("PORT", "8000")))
