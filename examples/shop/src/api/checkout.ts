import express from "express";
import { chargeCard } from "../services/payments";
import { OrderRepository } from "../services/orders";

const router = express.Router();

export interface CheckoutRequest {
  cartId: string;
  cardToken: string;
}

router.post("/api/checkout", async (req, res) => {
  const body = req.body as CheckoutRequest;
  const order = await OrderRepository.fromCart(body.cartId);
  const receipt = await chargeCard(body.cardToken, order.total);
  res.json({ orderId: order.id, receipt });
});

export async function handleRefund(orderId: string): Promise<boolean> {
  const order = await OrderRepository.find(orderId);
  if (!order) {
    return false;
  }
  return order.refund();
}

export default router;
