import pytest

from app.orders import OrderModel, create_order


def test_create_order_rejects_empty_cart():
    with pytest.raises(ValueError):
        create_order(OrderModel(cart_id="c1", total_cents=0))
