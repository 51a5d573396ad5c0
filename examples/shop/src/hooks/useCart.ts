import { useState } from "react";

export function useCart(initial: string[] = []) {
  const [items, setItems] = useState<string[]>(initial);

  const add = (sku: string) => setItems([...items, sku]);
  const checkout = async (cardToken: string) => {
    const res = await fetch("/api/checkout", {
      method: "POST",
      body: JSON.stringify({ cartId: items.join(","), cardToken }),
    });
    return res.json();
  };

  return { items, add, checkout };
}
