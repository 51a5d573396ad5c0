"""Order storage and validation."""
from dataclasses import dataclass

from pydantic import BaseModel


class OrderModel(BaseModel):
    cart_id: str
    total_cents: int


@dataclass
class SavedOrder:
    id: str
    total_cents: int


def create_order(order: OrderModel) -> SavedOrder:
    if order.total_cents <= 0:
        raise ValueError("empty order")
    return SavedOrder(id=f"order-{order.cart_id}", total_cents=order.total_cents)
