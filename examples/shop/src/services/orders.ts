export class Order {
  constructor(public id: string, public total: number) {}

  async refund(): Promise<boolean> {
    return true;
  }
}

export class OrderRepository {
  static async fromCart(cartId: string): Promise<Order> {
    return new Order(`order-${cartId}`, 4200);
  }

  static async find(orderId: string): Promise<Order | undefined> {
    return orderId ? new Order(orderId, 0) : undefined;
  }
}
