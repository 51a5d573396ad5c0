import React from "react";
import { useCart } from "../hooks/useCart";

export function CartPage() {
  const { items, checkout } = useCart();
  return (
    <div className="cart">
      <h1>Your cart ({items.length})</h1>
      <button onClick={() => checkout("tok_visa")}>Pay now</button>
    </div>
  );
}

export default CartPage;
