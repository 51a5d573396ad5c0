"""HTTP entry point of the shop back end."""
from fastapi import FastAPI

from app.orders import create_order, OrderModel

app = FastAPI()


@app.post("/api/orders")
async def post_order(order: OrderModel):
    """Validate and store one order."""
    saved = create_order(order)
    return {"id": saved.id}


@app.get("/health")
def health():
    return {"ok": True}
