const GATEWAY_URL = process.env.GATEWAY_URL ?? "https://pay.example.test";

export async function chargeCard(token: string, amountCents: number): Promise<string> {
  const response = await fetch(`${GATEWAY_URL}/charges`, {
    method: "POST",
    body: JSON.stringify({ token, amountCents }),
  });
  if (!response.ok) {
    throw new Error(`charge failed: ${response.status}`);
  }
  const data = await response.json();
  return data.receiptId;
}
