using System;
using Shop.Models;

namespace Shop.Services
{
    public class PricingService
    {
        public decimal PriceWithTax(decimal net, decimal rate)
        {
            return Math.Round(net * (1 + rate), 2);
        }
    }
}
